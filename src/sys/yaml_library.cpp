#include "sys/yaml_library.h"

#include "sys/shared_library.h"

namespace korvel {

namespace {

constexpr LibraryName kYAML = {kYAMLLibraryName, "the YAML parser", "libyaml-0-2"};

}  // namespace

const YAMLLibrary& yamlLibrary(const std::string& context) {
  static YAMLLibrary api;
  if (api.parserParse != nullptr) return api;
  void* library = loadLibrary(kYAML, context);
  YAMLLibrary loaded;
  resolveSymbol(library, "yaml_parser_initialize", loaded.parserInitialize, kYAML, context);
  resolveSymbol(library, "yaml_parser_set_input_string", loaded.parserSetInputString, kYAML,
                context);
  resolveSymbol(library, "yaml_event_delete", loaded.eventDelete, kYAML, context);
  resolveSymbol(library, "yaml_parser_delete", loaded.parserDelete, kYAML, context);
  resolveSymbol(library, "yaml_parser_parse", loaded.parserParse, kYAML, context);
  api = loaded;
  return api;
}

}  // namespace korvel
