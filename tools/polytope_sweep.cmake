# polytope_sweep uses the engine and the test support's reference search (header only).
target_link_libraries(${name} PRIVATE tamber_engine)
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
