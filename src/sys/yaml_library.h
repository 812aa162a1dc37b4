#pragma once

// libyaml checks the admin's own cloud-config before it goes into a seed. Only create and
// update-cloud given user-data of their own need it, so it is loaded then (see
// shared_library.h), reached through pointers typed from libyaml's own declarations.

#include <yaml.h>

#include <string>

namespace korvel {

/// The file name loaded, the soname of Debian's libyaml-0-2.
inline constexpr char kYAMLLibraryName[] = "libyaml-0.so.2";

/// The libyaml functions the event parse calls.
struct YAMLLibrary {
  decltype(&yaml_parser_initialize) parserInitialize = nullptr;
  decltype(&yaml_parser_set_input_string) parserSetInputString = nullptr;
  decltype(&yaml_parser_parse) parserParse = nullptr;
  decltype(&yaml_event_delete) eventDelete = nullptr;
  decltype(&yaml_parser_delete) parserDelete = nullptr;
};

/// libyaml, loaded on the first call. Throws a FatalError beginning with `context` that names
/// the library, the loader's reason and the Debian package, when it cannot be loaded.
const YAMLLibrary& yamlLibrary(const std::string& context);

}  // namespace korvel
