add_executable(corvala ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(corvala PRIVATE corvala_core)
