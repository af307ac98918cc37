/*
 * Formats printf-style text into per-thread buffers of 1024 units, in a narrow and a wide form.
 * The narrow form hands the whole job to vsnprintf. The wide form parses each conversion into a
 * Spec, writes strings and characters itself, and sends numbers one at a time to snprintf through
 * a rebuilt narrow format. Both return a pointer into their thread's buffer, so a result lasts
 * until the next call of the same function on that thread, and text that does not fit is cut off.
 */
#include "engine/format_text.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/bounded_writer.h"

namespace {

constexpr std::size_t kScratchLength = 1024;

thread_local char tNarrowText[kScratchLength];
thread_local char16_t tWideText[kScratchLength];

using WideWriter = BoundedWriter<char16_t>;

// One parsed conversion. A width or precision of -1 means none was given, which differs from 0:
// "%.0s" writes nothing, "%s" the whole text.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string lengthModifier;
  char16_t conversion = 0;
};

bool IsFlag(char16_t c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Reads a decimal field; values beyond any useful width stop growing instead of overflowing.
constexpr int kLargestField = 1 << 16;

// Bounding the negative side too lets the caller negate a '*' width without overflow, even for
// INT_MIN.
int ClampField(int value) {
  return value > kLargestField ? kLargestField : value < -kLargestField ? -kLargestField : value;
}

int ReadNumber(const char16_t*& p) {
  int value = 0;
  for (; IsDigit(*p); ++p) {
    value = value * 10 + (*p - u'0');
    // Capping after each digit keeps the next step at 655369 or less, well inside int, while the
    // remaining digits are still consumed.
    if (value > kLargestField) value = kLargestField;
  }
  return value;
}

// Pads a text of `units` units to the conversion's width, on the left unless the '-' flag is given.
template <typename EmitText>
void PutPadded(WideWriter& out, const Spec& spec, std::size_t units, EmitText emit) {
  const bool left = spec.flags.find('-') != std::string::npos;
  const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t padding = width > units ? width - units : 0;
  if (!left)
    for (std::size_t i = 0; i < padding; ++i) out.Put(u' ');
  emit();
  if (left)
    for (std::size_t i = 0; i < padding; ++i) out.Put(u' ');
}

// Width and precision go back in as literal digits, so a '*' is already resolved and snprintf
// takes just the value: "%*d" with width -6 becomes "%-6d".
std::string NarrowSpec(const Spec& spec, const char* lengthModifier) {
  std::string text = "%" + spec.flags;
  if (spec.width >= 0) text += std::to_string(spec.width);
  if (spec.precision >= 0) text += "." + std::to_string(spec.precision);
  text += lengthModifier;
  text += static_cast<char>(spec.conversion);
  return text;
}

// T must be the type that the modifier and conversion name together, because snprintf fetches the
// value by that name alone.
template <typename T>
void PutNumber(WideWriter& out, const Spec& spec, const char* lengthModifier, T value) {
  char text[kScratchLength];
  std::snprintf(text, sizeof text, NarrowSpec(spec, lengthModifier).c_str(), value);
  out.PutNarrow(text);
}

}  // namespace

const char* FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(tNarrowText, kScratchLength, format, args);
  va_end(args);
  return tNarrowText;
}

const char16_t* FormatTextWide(const char16_t* format, ...) {
  WideWriter out(tWideText, kScratchLength);
  if (format == nullptr) return out.Finish();
  va_list args;
  va_start(args, format);
  const char16_t* p = format;
  while (*p != u'\0') {
    if (*p != u'%') {
      out.Put(*p++);
      continue;
    }
    const char16_t* const start = p++;
    Spec spec;
    while (IsFlag(*p)) spec.flags += static_cast<char>(*p++);
    if (*p == u'*') {
      // Arguments are taken in printf's order: width, then precision, then the value.
      spec.width = ClampField(va_arg(args, int));
      if (spec.width < 0) {
        // As in printf, a negative '*' width asks for left alignment.
        spec.flags += '-';
        spec.width = -spec.width;
      }
      ++p;
    } else if (IsDigit(*p)) {
      spec.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      // A '.' without digits means precision 0, while a negative '*' precision counts as none
      // given.
      spec.precision = 0;
      if (*p == u'*') {
        spec.precision = ClampField(va_arg(args, int));
        if (spec.precision < 0) spec.precision = -1;
        ++p;
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    while (*p == u'h' || *p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't') {
      spec.lengthModifier += static_cast<char>(*p++);
    }
    spec.conversion = *p;
    // At the terminator p stays put, so the outer loop ends there instead of running past the
    // format.
    if (spec.conversion != u'\0') ++p;
    const std::string& lm = spec.lengthModifier;
    switch (spec.conversion) {
      case u'%':
        out.Put(u'%');
        break;
      case u's':
      case u'S': {
        // "%S" and "%hs" take narrow text; other forms of "%s" take char16_t text.
        if (spec.conversion == u'S' || lm == "h") {
          const char* text = va_arg(args, const char*);
          if (text == nullptr) text = "(null)";
          std::size_t units = 0;
          while (text[units] != '\0' && (spec.precision < 0 || units < size_t(spec.precision))) {
            ++units;
          }
          PutPadded(out, spec, units, [&] {
            // Going through unsigned char turns byte 0xE9 into unit 0x00E9 instead of a
            // sign-extended 0xFFE9.
            for (std::size_t i = 0; i < units; ++i) out.Put(static_cast<unsigned char>(text[i]));
          });
        } else {
          const char16_t* text = va_arg(args, const char16_t*);
          if (text == nullptr) text = u"(null)";
          std::size_t units = 0;
          while (text[units] != u'\0' && (spec.precision < 0 || units < size_t(spec.precision))) {
            ++units;
          }
          PutPadded(out, spec, units, [&] {
            for (std::size_t i = 0; i < units; ++i) out.Put(text[i]);
          });
        }
        break;
      }
      case u'c': {
        const int value = va_arg(args, int);
        const char16_t unit =
            lm == "h" ? static_cast<unsigned char>(value) : static_cast<char16_t>(value);
        PutPadded(out, spec, 1, [&] { out.Put(unit); });
        break;
      }
      case u'd':
      case u'i':
        // Arguments shorter than int arrive promoted, so h and hh values are fetched as int. Their
        // modifier is still passed on, and snprintf narrows by it: "%hhd" with 300 prints 44.
        if (lm == "ll")
          PutNumber(out, spec, "ll", va_arg(args, long long));
        else if (lm == "l")
          PutNumber(out, spec, "l", va_arg(args, long));
        else if (lm == "z" || lm == "t")
          PutNumber(out, spec, "t", va_arg(args, ptrdiff_t));
        else if (lm == "j")
          PutNumber(out, spec, "j", va_arg(args, intmax_t));
        else
          PutNumber(out, spec, lm == "hh" || lm == "h" ? lm.c_str() : "", va_arg(args, int));
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        if (lm == "ll")
          PutNumber(out, spec, "ll", va_arg(args, unsigned long long));
        else if (lm == "l")
          PutNumber(out, spec, "l", va_arg(args, unsigned long));
        else if (lm == "z" || lm == "t")
          PutNumber(out, spec, "z", va_arg(args, size_t));
        else if (lm == "j")
          PutNumber(out, spec, "j", va_arg(args, uintmax_t));
        else
          PutNumber(out, spec, lm == "hh" || lm == "h" ? lm.c_str() : "",
                    va_arg(args, unsigned int));
        break;
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        // A float argument arrives as double, so L alone needs another type.
        if (lm == "L")
          PutNumber(out, spec, "L", va_arg(args, long double));
        else
          PutNumber(out, spec, "", va_arg(args, double));
        break;
      case u'p':
        PutNumber(out, spec, "", va_arg(args, void*));
        break;
      default:
        // An unknown or unfinished conversion is copied as written from its '%' and takes no
        // value, though any '*' arguments are already used up. "%n" lands here too and stores
        // nothing.
        for (const char16_t* q = start; q != p; ++q) out.Put(*q);
        break;
    }
  }
  va_end(args);
  return out.Finish();
}
