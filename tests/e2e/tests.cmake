# The shell's unit tests link its display-free parts; the end-to-end suite drives the real
# binary in a real window (Xvfb + WebKitWebDriver).
if(TARGET shell_test AND TARGET corvala_shell_base)
  target_link_libraries(shell_test PRIVATE corvala_shell_base)
endif()

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET corvala)
  # e2e_<suite>: one unittest class of a script, each with its own window and loopback server.
  function(corvala_e2e suite script)
    add_test(NAME e2e_${suite}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script} --binary $<TARGET_FILE:corvala> ${suite}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(e2e_${suite} PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
  endfunction()
  # The same, as an ordinary user (as root: a user of the tests' own), the sandbox on.
  function(corvala_e2e_as_user suite script)
    add_test(NAME e2e_${suite}AsUser
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/as_user.py ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}
                     --binary $<TARGET_FILE:corvala> ${suite}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(e2e_${suite}AsUser PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
  endfunction()
  corvala_e2e(Window e2e_test.py)
  corvala_e2e(CommandLine e2e_test.py)
  corvala_e2e(OneInstance e2e_test.py)
  # Stream and bridge faults.
  corvala_e2e(Faults faults_test.py)
  # The settings, models and head-to-head screens against a server that fails on purpose.
  corvala_e2e(Screens models_settings_test.py)
  # What the chat shows and takes: pasted screenshots, unreadable images, links, typed prompts,
  # the session list's keyboard, copying, the Stop button.
  corvala_e2e(ChatInput chat_input_test.py)
  # The same program in the renderer a desktop user gets, for what shows only in its pixels.
  corvala_e2e(Painting chat_input_test.py)
  # The chat's main road: send, stream, regenerate, versions, Stop, failing streams, following.
  corvala_e2e(Chat chat_test.py)
  corvala_e2e_as_user(Chat chat_test.py)
  # The installed program, from a temporary DESTDIR.
  add_test(NAME e2e_Install
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/install_test.py --build ${CMAKE_BINARY_DIR}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(e2e_Install PROPERTIES TIMEOUT 300 LABELS e2e RUN_SERIAL TRUE)
  corvala_e2e_as_user(ChatInput chat_input_test.py)
endif()
