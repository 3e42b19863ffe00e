# Writes a C++ source that embeds files as byte arrays.
# Usage: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a;b;...> -P embed_files.cmake
# Each input is registered under its file name (e.g. "qrn3.liquid").
set(body "// Generated at build time from src/prompt/formats/templates; do not edit.\n#include \"prompt/formats/embedded_templates.hpp\"\n\nnamespace tessil::prompt {\nnamespace {\n")
set(table "")
set(i 0)
foreach(path IN LISTS INPUTS)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char kFile${i}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst std::vector<EmbeddedFile>& embedded_files() {\n  static const std::vector<EmbeddedFile> files = {\n${table}  };\n  return files;\n}\n\n}  // namespace tessil::prompt\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
