/*
 * Checks a hit-box table once and then serves its records by index. View proves that the header,
 * the records and each joint name lie within the image; Record and JointName lean on that and do
 * not compare the index with Count().
 */
#include "physics/hit_box_table.h"

std::optional<HitBoxTable> HitBoxTable::View(const HitBoxTableRef& ref, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<HitBoxTable> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const ImageView& image = ref.image;
  const auto count = image.Get<uint8_t>(uint64_t{ref.offset} + kCountByte);
  if (!image.Contains(ref.offset, kHeaderBytes) || !count) {
    return fail("the hit-box table's header lies outside its data");
  }
  // Computed in 64 bits, so a large offset cannot wrap. Three boxes need 3 x 76 = 228 bytes after
  // the header.
  if (!image.Contains(uint64_t{ref.offset} + kHeaderBytes, uint64_t{*count} * kRecordBytes)) {
    return fail("the hit-box table's " + std::to_string(*count) +
                " records pass the end of its data");
  }
  const HitBoxTable table(ref, *count);
  for (uint32_t i = 0; i < table.count_; ++i) {
    const HitBoxRecord record = table.Record(i);
    if (record.jointNameOffset == 0 || image.CString(record.jointNameOffset) == nullptr) {
      return fail("the joint name of hit box " + std::to_string(i) +
                  " is missing or leaves the data");
    }
  }
  return table;
}

HitBoxRecord HitBoxTable::Record(uint32_t index) const {
  HitBoxRecord record{};
  ref_.image.Read(uint64_t{ref_.offset} + kHeaderBytes + uint64_t{index} * kRecordBytes, &record);
  return record;
}

const char* HitBoxTable::JointName(uint32_t index) const {
  return ref_.image.CString(Record(index).jointNameOffset);
}
