# sweep_levels loads every OpenArena map in one engine; it borrows the tests' GL set-up and data.
if(TAMBER_TESTS)
  target_link_libraries(${name} PRIVATE tamber_test_support)
else()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
