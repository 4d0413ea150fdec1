-- 8,000 humanoids on oa_dm1 (run with -oa) made in one line, then taken out of the world,
-- brought back and deleted in a line each: what each body costs when made, per frame and when
-- it leaves, at a population of 8k.
en = CreateActor("humanoid", "en")
body = SearchClass("en#null_shape")
SetShapeType(body, "capsule")
SetShapeSize(body, 0.46875, 0.46875, 0.8125)
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetUserControlledActor(en) SetActorInFocus(en)
SetGlobalParameterf(20, 0, 0, 0.375)
DeleteRoom(SearchClass("empty"))
SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)
for i = 0, 7999 do SetActorPosition(CreateActor("humanoid", "idle" .. i), (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150) end
--frames
for i = 0, 7999 do DeactivateSpawn(SearchClass("idle" .. i)) end
for i = 0, 7999 do ActivateSpawn(SearchClass("idle" .. i)) end
--frames
for i = 0, 7999 do DeleteActor(SearchClass("idle" .. i)) end
--frames
