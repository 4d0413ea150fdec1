# mirror_level writes its level with the tests' BSP writer and runs its session in their engine.
if(TAMBER_TESTS)
  target_link_libraries(${name} PRIVATE tamber_test_support)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
