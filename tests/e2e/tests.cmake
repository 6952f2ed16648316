# The shell's unit tests link its display-free parts; the end-to-end suite drives the real
# binary in a real window (Xvfb + WebKitWebDriver).
if(TARGET shell_test AND TARGET corvala_shell_base)
  target_link_libraries(shell_test PRIVATE corvala_shell_base)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET corvala)
  foreach(suite Window CommandLine)
    add_test(NAME e2e_${suite}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/e2e_test.py --binary $<TARGET_FILE:corvala> ${suite}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(e2e_${suite} PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
  endforeach()
  add_test(NAME e2e_Faults
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/faults_test.py --binary $<TARGET_FILE:corvala> Faults
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(e2e_Faults PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
endif()

# The settings, models and head-to-head screens against a loopback Ollama stand-in that fails on purpose.
if(Python3_Interpreter_FOUND AND TARGET corvala)
  add_test(NAME e2e_Screens
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/models_settings_test.py --binary $<TARGET_FILE:corvala> Screens
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(e2e_Screens PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
endif()
