# Product code (lib/ and src/) is plain procedural C++: no exceptions, no RTTI,
# and nothing from the C++ runtime, so that the program links only against
# the C library.  With RUNCAP_SANITIZE it is built with the sanitizers, and
# so is whatever links it.
function(runcap_product_target target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${target} PUBLIC runcap_sanitizers)
endfunction()
