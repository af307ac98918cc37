/*
 * Turns a player's counters into the tagged text of a score report and passes it to the installed
 * sink. AddScoreReportTags walks the weapon, side and map tables in a fixed order and puts each
 * value through a ReportWriter, which stops for good at the first field that does not fit.
 * QueueScoreReportOfPlayer looks up the counters, builds the report in a local buffer and returns
 * the sink's answer.
 */
#include "server/stats/score_report_tags.h"

#include "engine/clock.h"
#include "online/services/tag_field.h"
#include "server/base/command_line.h"
#include "server/stats/score_counters.h"

namespace {

struct ReportedWeapon {
  const char* shot;
  const char* hit;
  const char* kill;
  const char* head;
  int32_t number;
};

// The number is the index into the weapon counters and has to stay below ScoreCounters::kWeapons,
// or the getter answers 0. The 13 rows give 52 fields, and their order is the order in the report.
constexpr ReportedWeapon kReportedWeapons[] = {
    {"COLTSHOT", "COLTHIT", "COLTKILL", "COLTHEAD", 3},
    {"TOMSHOT", "TOMHIT", "TOMKILL", "TOMHEAD", 4},
    {"BARSHOT", "BARHIT", "BARKILL", "BARHEAD", 5},
    {"GARSHOT", "GARHIT", "GARKILL", "GARHEAD", 6},
    {"ENFIELDSHOT", "ENFIELDHIT", "ENFIELDKILL", "ENFIELDHEAD", 7},
    {"SHOTTYSHOT", "SHOTTYHIT", "SHOTTYKILL", "SHOTTYHEAD", 8},
    {"BAZSHOT", "BAZHIT", "BAZKILL", "BAZHEAD", 9},
    {"LUGERSHOT", "LUGERHIT", "LUGERKILL", "LUGERHEAD", 10},
    {"MP40SHOT", "MP40HIT", "MP40KILL", "MP40HEAD", 11},
    {"MP44SHOT", "MP44HIT", "MP44KILL", "MP44HEAD", 12},
    {"KARSHOT", "KARHIT", "KARKILL", "KARHEAD", 13},
    {"GEWRSHOT", "GEWRHIT", "GEWRKILL", "GEWRHEAD", 14},
    {"PANZSHOT", "PANZHIT", "PANZKILL", "PANZHEAD", 15},
};

constexpr int32_t kMelee = 0;
constexpr int32_t kGrenade = 1;
constexpr int32_t kAllies = 1;
constexpr int32_t kAxis = 2;
constexpr int32_t kFreeForAll = 3;

struct SideModeTag {
  const char* key;
  int32_t team;
  int32_t mode;
};

// Each row names one cell of the side and mode counters: CTFAXIS, for example, reads team 2, mode
// 8.
constexpr SideModeTag kSideModeTags[] = {
    {"DMRND", kFreeForAll, 1}, {"CTFAXIS", kAxis, 8},   {"CTFALLIES", kAllies, 8},
    {"DEMAXIS", kAxis, 4},     {"DEMALLIES", kAllies, 4}, {"CAPAXIS", kAxis, 15},
    {"CAPALLIES", kAllies, 15}, {"KOHAXIS", kAxis, 13}, {"KOHALLIES", kAllies, 13},
    {"BLAXIS", kAxis, 14},     {"BLALLIES", kAllies, 14},
};

// The position is the index in the report map table, so MAP1 belongs to index 0. If kMaps grows,
// this list must grow with it, as missing entries would be null keys.
constexpr const char* kMapTags[ScoreCounters::kMaps] = {
    "MAP1",  "MAP2",  "MAP3",  "MAP4",  "MAP5",  "MAP6",  "MAP7",  "MAP8",  "MAP9",  "MAP10",
    "MAP11", "MAP12", "MAP13", "MAP14", "MAP15", "MAP16", "MAP17", "MAP18", "MAP19", "MAP20",
    "MAP21", "MAP22", "MAP23", "MAP24", "MAP25", "MAP26", "MAP27", "MAP28",
};

// Appends fields until one does not fit; the writer leaves the record as it was then.
class ReportWriter {
 public:
  ReportWriter(char* buffer, int size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
    // With no room at all the writer starts full, so the buffer is never touched.
    full_ = size_ <= 0;
  }
  void Put(const char* key, int32_t value) {
    // Nothing clears full_ again, so a later, shorter field cannot slip in behind one that was
    // dropped.
    if (full_) return;
    const int length = TagFieldSetNumber(buffer_, size_, key, value);
    if (length < 0) {
      full_ = true;
    } else {
      // The returned length is that of the whole record, so it replaces the old value and is not
      // added to it.
      length_ = length;
    }
  }
  int Length() const { return length_; }

 private:
  char* buffer_;
  int size_;
  int length_ = 0;
  bool full_;
};

}  // namespace

// The 102 fields are 2 for kills and deaths, 52 for weapons, 3 for grenades and melee, 4 for
// rounds and sides, 11 for side modes, 28 for maps and 2 at the end.
int AddScoreReportTags(const ScoreCounters& counters, char* buffer, int size) {
  ReportWriter out(buffer, size);
  out.Put("KILL", counters.Event(ScoreCounters::kKill));
  out.Put("DEATH", counters.Event(ScoreCounters::kDeath));
  for (const ReportedWeapon& weapon : kReportedWeapons) {
    out.Put(weapon.shot, counters.Weapon(ScoreCounters::kShots, weapon.number));
    out.Put(weapon.hit, counters.Weapon(ScoreCounters::kHits, weapon.number));
    out.Put(weapon.kill, counters.Weapon(ScoreCounters::kKills, weapon.number));
    out.Put(weapon.head, counters.Weapon(ScoreCounters::kHeadHits, weapon.number));
  }
  out.Put("GRENTHROW", counters.Weapon(ScoreCounters::kShots, kGrenade));
  out.Put("GRENKILL", counters.Weapon(ScoreCounters::kKills, kGrenade));
  out.Put("MELEEKILL", counters.Weapon(ScoreCounters::kKills, kMelee));
  out.Put("WIN", counters.Event(ScoreCounters::kRoundWon));
  out.Put("LOSS", counters.Event(ScoreCounters::kRoundLost));
  // The side fields add up all 16 modes, so they also contain rounds of modes that have no row in
  // kSideModeTags.
  out.Put("AXIS", counters.SideRounds(kAxis));
  out.Put("ALLIES", counters.SideRounds(kAllies));
  for (const SideModeTag& tag : kSideModeTags) {
    out.Put(tag.key, counters.SideModeRounds(tag.team, tag.mode));
  }
  for (int32_t map = 0; map < ScoreCounters::kMaps; ++map) {
    out.Put(kMapTags[map], counters.MapRounds(map));
  }
  // The clock is read while the report is built, so play time runs up to this call.
  out.Put("PLAYTIME", counters.PlaySeconds(RQ::Clock_GetSeconds()));
  out.Put("SERVTYPE", gCommandLine.tamberServer ? 0 : 1);
  return out.Length();
}

namespace {

ScoreReportSink gScoreReportSink = nullptr;

}  // namespace

void SetScoreReportSink(ScoreReportSink sink) { gScoreReportSink = sink; }

ScoreReportSink GetScoreReportSink() { return gScoreReportSink; }

// The sink gets pointers to the local report buffer and to the name inside the counters. It must
// copy what it wants to keep, because the buffer ends with this call and the counters may be
// released later.
bool QueueScoreReportOfPlayer(int32_t playerIndex) {
  const ScoreCounters* counters = GetScoreCounterTable().Find(playerIndex);
  if (counters == nullptr) return false;
  char report[kScoreReportBufferSize];
  AddScoreReportTags(*counters, report, sizeof report);
  return gScoreReportSink != nullptr && gScoreReportSink(counters->Name(), report);
}
