# Warnings for our own code only; JUCE and the system headers are compiled as they come.
function(varnu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
