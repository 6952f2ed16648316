# The shell's unit tests link its display-free parts; the end-to-end suite drives the real
# binary in a real window (Xvfb + WebKitWebDriver).
if(TARGET shell_test AND TARGET corvala_shell_base)
  target_link_libraries(shell_test PRIVATE corvala_shell_base)
endif()
