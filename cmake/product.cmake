# Product code (lib/ and src/) is plain procedural C++: no exceptions, no RTTI,
# and nothing from the C++ runtime, so that the program links only against
# the C library.
function(runcap_product_target target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
