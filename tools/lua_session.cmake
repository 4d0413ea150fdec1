# lua_session runs its lines in the tests' engine.
if(TAMBER_TESTS)
  target_link_libraries(${name} PRIVATE tamber_test_support)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
