// The snapshot table reader on any bytes: the first four give the count, the rest the table.
// Whatever it accepts names no more entries than asked for and holds only bytes of the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/qcow2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint64_t count = uint64_t{data[0]} << 8 | data[1];
  std::string_view table(reinterpret_cast<const char*>(data) + 4, size - 4);
  auto snapshots = korvel::parseQcow2Snapshots(table, count);
  if (!snapshots) return 0;
  if (snapshots->size() != count) abort();
  size_t named = 0;
  for (const korvel::Qcow2Snapshot& s : *snapshots) named += s.id.size() + s.name.size() + 40;
  if (named > table.size()) abort();
  return 0;
}
