-- 2,000 awake boxes falling on oa_dm1 (run with -oa), physics debug drawing off: the frames' difference
-- between debug_boxes.lua and debug_boxes_off.lua is what the drawing adds.
en = CreateActor("humanoid", "en")
body = SearchClass("en#null_shape")
SetShapeType(body, "capsule")
SetShapeSize(body, 0.46875, 0.46875, 0.8125)
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetUserControlledActor(en) SetActorInFocus(en)
SetGlobalParameterf(20, 0, 0, 0.375)
DeleteRoom(SearchClass("empty"))
SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)
for i = 0, 1999 do a = CreateActor("object", "box" .. i) SetShapeType(SearchClass("box" .. i .. "#null_shape"), "box") SetActorPosition(a, (i % 50) * 3 - 75, ((i - i % 50) / 50) * 3 - 60, -150) end
