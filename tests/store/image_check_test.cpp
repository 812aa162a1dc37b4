/*
 * Checks the verdict on a disk image drawn from the JSON that qemu-img info prints. An empty
 * refusal means the image is accepted; otherwise the text names the one reason. The rows start
 * from an acceptable description and then cover references to other files, wrong formats,
 * encryption, bad sizes and output that is not a JSON object.
 */
#include "store/image_check.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(ImageCheckTest, JudgesQemuImgInfoByItsFields) {
  struct Case {
    const char* what;
    std::string json;
    const char* refusal;
  };
  // The accepted description has a format-specific block without a data-file key, so the presence
  // of that block alone must not lead to a refusal.
  const std::string plain =
      R"({"virtual-size": 67108864, "filename": "x", "format": "qcow2", "format-specific": )"
      R"({"type": "qcow2", "data": {"compat": "1.1", "lazy-refcounts": false}}})";
  // Either backing key is enough to refuse. A field of the wrong type counts like a missing one,
  // as with format 7. The output must be one JSON object and nothing else: a warning line before
  // it, or an array, is refused as no description.
  const Case cases[] = {
      {"plain", plain, ""},
      {"backing file",
       R"({"virtual-size": 1, "format": "qcow2", "backing-filename": "/etc/shadow"})",
       "its header names a backing file"},
      {"full backing file only",
       R"({"virtual-size": 1, "format": "qcow2", "full-backing-filename": "/x"})",
       "its header names a backing file"},
      {"data file",
       R"({"virtual-size": 1, "format": "qcow2", "format-specific": {"type": "qcow2", "data": {"data-file": "/dev/sda"}}})",
       "it names an external data file"},
      {"raw", R"({"virtual-size": 1, "format": "raw"})", "its format is not qcow2"},
      {"no format", R"({"virtual-size": 1})", "its format is not qcow2"},
      {"format not text", R"({"virtual-size": 1, "format": 7})", "its format is not qcow2"},
      {"encrypted", R"({"virtual-size": 1, "format": "qcow2", "encrypted": true})",
       "it is encrypted"},
      {"no size", R"({"format": "qcow2"})", "qemu-img info gives no size"},
      {"negative size", R"({"format": "qcow2", "virtual-size": -1})",
       "qemu-img info gives no size"},
      {"cut short", plain.substr(0, plain.size() / 2), "qemu-img info gave no description of it"},
      {"a warning before the document", "WARNING: x\n" + plain,
       "qemu-img info gave no description of it"},
      {"an array", "[]", "qemu-img info gave no description of it"},
      {"empty", "", "qemu-img info gave no description of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(imageInfoRefusal(c.json), c.refusal);
  }
}

}  // namespace
}  // namespace korvel
