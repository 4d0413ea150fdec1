-- Physics debug drawing on (after debug_boxes.lua).
SetGlobalParameterui(1, 1)
