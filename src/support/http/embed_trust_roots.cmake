# cmake -DINPUT=bundle.pem -DOUTPUT=out.cpp -P embed_trust_roots.cmake
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "trust roots bundle ${INPUT} is empty")
endif()
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"support/http/trust_roots.h\"\n"
  "namespace quorvex::http {\n"
  "namespace {\n"
  "const unsigned char kTrustRoots[] = {${array}};\n"
  "}\n"
  "std::string_view embedded_trust_roots() {\n"
  "  return {reinterpret_cast<const char*>(kTrustRoots), ${length}};\n"
  "}\n"
  "}  // namespace quorvex::http\n")
