/*
 * Writes and checks the framing of a guest archive. tarHeader and tarPadding make what goes before
 * and after a member's bytes. For reading, readTarMembers goes from header to header, has
 * parseTarHeader judge each block and returns the list only when the whole walk has succeeded. It
 * skips over the members' contents, so whether these are sound is not decided here.
 */
#include "store/guest_archive.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sys/fatal_error.h"

namespace korvel {

namespace {

// Byte offsets of the fields in a header block; their widths are given where they are used.
constexpr size_t kNameField = 0, kModeField = 100, kUidField = 108, kGidField = 116,
                 kSizeField = 124, kMtimeField = 136, kSumField = 148, kTypeField = 156,
                 kMagicField = 257, kPrefixField = 345;
constexpr size_t kMaxMembers = 8;

// `value` in octal, `width` - 1 digits and a NUL, into `header` at `at`.
void putOctal(std::string& header, size_t at, size_t width, uint64_t value) {
  char text[32];
  // Zero-padded on the left: 0600 in a field of width 8 becomes "0000600" and a NUL.
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  std::memcpy(&header[at], text, width - 1);
  header[at + width - 1] = '\0';
}

unsigned checksumOf(std::string_view block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    // The checksum field itself counts as eight blanks, so the sum is the same before and after it
    // is filled in.
    sum += (i >= kSumField && i < kSumField + 8) ? ' ' : static_cast<unsigned char>(block[i]);
  }
  return sum;
}

// A numeric field: octal digits (leading blanks, ending at a NUL or blank), or GNU's base-256
// form (the first byte's top bit set); nothing for anything else.
std::optional<uint64_t> numberField(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    if (static_cast<unsigned char>(field[0]) != 0x80) return std::nullopt;  // negative, or huge
    uint64_t value = 0;
    for (size_t i = 1; i < field.size(); ++i) {
      // Another shift by 8 would push bits out of the top, so a value beyond 64 bits is refused
      // rather than cut.
      if (value >> 56 != 0) return std::nullopt;
      value = (value << 8) | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    value = value * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  // A field of blanks or NULs alone is not read as 0.
  if (digits == 0) return std::nullopt;
  for (; i < field.size(); ++i) {
    if (field[i] != '\0' && field[i] != ' ') return std::nullopt;
  }
  return value;
}

bool knownMember(std::string_view name) {
  return name == kManifestMember || name == kDiskMember || name == kKeyMember ||
         name == kUserDataMember;
}

}  // namespace

std::string tarHeader(const std::string& name, uint64_t size, int64_t mtime) {
  std::string header(kTarBlock, '\0');
  std::memcpy(&header[kNameField], name.data(), std::min(name.size(), size_t{99}));
  putOctal(header, kModeField, 8, 0600);
  putOctal(header, kUidField, 8, 0);
  putOctal(header, kGidField, 8, 0);
  // Eleven octal digits hold 33 bits, so sizes below 8 GiB take the plain form.
  if (size < (uint64_t{1} << 33)) {
    putOctal(header, kSizeField, 12, size);
  } else {
    header[kSizeField] = static_cast<char>(0x80);
    // Writes the size big-endian into the field's last eight bytes; the three between them and the
    // 0x80 marker stay zero. For 8 GiB, 2 to the power of 33, the fourth of the eight bytes is 2
    // and the others are 0.
    for (size_t i = 0; i < 8; ++i) header[kSizeField + 11 - i] = static_cast<char>(size >> (8 * i));
  }
  // A time before 1970 has no octal form and is stored as 0.
  putOctal(header, kMtimeField, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  header[kTypeField] = '0';
  std::memcpy(&header[kMagicField],
              "ustar\0"
              "00",
              8);
  char sum[8];
  // Must come after every other field is set, since it sums them. The largest sum, 512 * 255 =
  // 130560, is 377000 in octal and fits six digits; the copy takes the NUL along and a blank
  // follows.
  std::snprintf(sum, sizeof sum, "%06o", checksumOf(header));
  std::memcpy(&header[kSumField], sum, 7);
  header[kSumField + 7] = ' ';
  return header;
}

std::string tarPadding(uint64_t size) {
  // For 1000 bytes, 1000 % 512 = 488 and 24 zeros follow. The outer remainder turns 512 into 0 for
  // a size that already fills its blocks.
  return std::string((kTarBlock - size % kTarBlock) % kTarBlock, '\0');
}

// Two outcomes return nothing: an empty `why` means the end of the archive, a filled one a
// refusal. Callers must look at `why` first.
std::optional<TarMember> parseTarHeader(std::string_view block, std::string& why) {
  why.clear();
  if (block.size() != kTarBlock) {
    why = "a header block is cut short";
    return std::nullopt;
  }
  // Comes before the checksum test, which a zero block would fail because its checksum field has
  // no digits.
  if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
    return std::nullopt;
  }
  std::optional<uint64_t> sum = numberField(block.substr(kSumField, 8));
  if (!sum || *sum != checksumOf(block)) {
    why = "a header's checksum is wrong: the file is damaged or no archive of korvel-se's";
    return std::nullopt;
  }
  if (block.substr(kMagicField, 6) != std::string_view("ustar\0", 6)) {
    why = "a header is no ustar header";
    return std::nullopt;
  }
  const char type = block[kTypeField];
  std::string_view nameField = block.substr(kNameField, 100);
  std::string name(nameField.substr(0, nameField.find('\0')));
  if (block[kPrefixField] != '\0' || !knownMember(name)) {
    std::string shown;
    // The name comes from the file, so it is shortened to 60 characters and unprintable ones are
    // replaced before it goes into a message.
    for (char c : name.substr(0, 60)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    why = "it holds a member named \"" + shown + "\", which is none of korvel-se's";
    return std::nullopt;
  }
  if (type != '0' && type != '\0') {
    why = "its member " + name + " is no plain file (tar type '" +
          std::string(1, (type >= 0x20 && type < 0x7f) ? type : '?') + "')";
    return std::nullopt;
  }
  std::optional<uint64_t> size = numberField(block.substr(kSizeField, 12));
  if (!size) {
    why = "its member " + name + " has no size";
    return std::nullopt;
  }
  return TarMember{name, *size, 0};
}

std::vector<TarMember> readTarMembers(int fd, uint64_t fileSize, const std::string& context) {
  std::vector<TarMember> members;
  uint64_t at = 0;
  for (;;) {
    if (at + kTarBlock > fileSize) fatal(context + ": it ends before the archive's end blocks");
    std::string block(kTarBlock, '\0');
    ssize_t got = ::pread(fd, block.data(), kTarBlock, static_cast<off_t>(at));
    if (got < 0) fatalSys("read", context);
    // A short read leaves a short block, which parseTarHeader refuses as cut short.
    block.resize(static_cast<size_t>(got));
    std::string why;
    std::optional<TarMember> member = parseTarHeader(block, why);
    if (!why.empty()) fatal(context + ": " + why);
    if (!member) break;
    member->offset = at + kTarBlock;
    // The subtraction cannot wrap, because the header was found to end within the file. Comparing
    // this way also avoids adding an announced size that could overflow.
    if (member->size > fileSize - member->offset) {
      fatal(context + ": its member " + member->name + " is cut short (" +
            std::to_string(member->size) + " bytes announced)");
    }
    for (const TarMember& seen : members) {
      if (seen.name == member->name) fatal(context + ": it holds " + member->name + " twice");
    }
    if (members.empty() && member->name != kManifestMember) {
      fatal(context + ": its first member is not " + std::string(kManifestMember));
    }
    if (members.size() == kMaxMembers) fatal(context + ": it holds too many members");
    // The next header starts on a block boundary: a first member of 1000 bytes begins at 512, and
    // the next header is at 512 + 1000 + 24 = 1536.
    at = member->offset + member->size + tarPadding(member->size).size();
    members.push_back(*member);
  }
  if (members.empty()) fatal(context + ": it is an empty archive");
  return members;
}

}  // namespace korvel
