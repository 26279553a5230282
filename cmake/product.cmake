# Product code (lib/ and src/) is plain procedural C++: no exceptions, no RTTI,
# and nothing from the C++ runtime, so that the program links only against
# the C library.  With RUNCAP_SANITIZE it is built with the sanitizers, and
# so is whatever links it.
# Each function and object in a section of its own, so that the program's
# link can drop what it does not use of the library (about half of it):
# less code mapped, less memory for a supervisor that waits.
function(runcap_product_target target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti
    -ffunction-sections -fdata-sections)
  target_link_libraries(${target} PUBLIC runcap_sanitizers)
endfunction()
