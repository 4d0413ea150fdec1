-- 2,000 awake boxes falling on oa_dm1, physics debug drawing off. Runs after the reference session;
-- debug_lines.lua after it turns the drawing on, and the frames' difference is what the drawing adds:
--   lua_session -oa tools/cases/reference.lua tools/cases/debug_boxes.lua [tools/cases/debug_lines.lua]
for i = 0, 1999 do a = CreateActor("object", "box" .. i) SetShapeType(SearchClass("box" .. i .. "#null_shape"), "box") SetActorPosition(a, (i % 50) * 3 - 75, ((i - i % 50) / 50) * 3 - 60, -150) end
