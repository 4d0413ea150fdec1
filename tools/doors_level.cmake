# doors_level writes its level with the tests' file writers.
if(TAMBER_TESTS)
  target_link_libraries(${name} PRIVATE tamber_test_support)
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
