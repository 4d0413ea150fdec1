# collada_convert uses the engine's COLLADA reader and scene converter.
target_link_libraries(${name} PRIVATE tamber_engine)
