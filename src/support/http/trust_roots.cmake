# Embeds the PEM bundle of web trust roots into quorvex_http as a generated
# source. Included from the top CMakeLists after quorvex_http is defined.
set(QUORVEX_TRUST_ROOTS "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of trust roots embedded into the HTTP client")
set(quorvex_trust_roots_cpp ${CMAKE_BINARY_DIR}/generated/trust_roots_data.cpp)
add_custom_command(
  OUTPUT ${quorvex_trust_roots_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QUORVEX_TRUST_ROOTS} -DOUTPUT=${quorvex_trust_roots_cpp}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_trust_roots.cmake
  DEPENDS ${QUORVEX_TRUST_ROOTS} ${CMAKE_CURRENT_LIST_DIR}/embed_trust_roots.cmake
  COMMENT "Embedding trust roots from ${QUORVEX_TRUST_ROOTS}"
  VERBATIM)
target_sources(quorvex_http PRIVATE ${quorvex_trust_roots_cpp})
