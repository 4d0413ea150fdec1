-- The crowd of crowd_line.lua made by cloning at each place and activating (run with -oa).
en = CreateActor("humanoid", "en")
body = SearchClass("en#null_shape")
SetShapeType(body, "capsule")
SetShapeSize(body, 0.46875, 0.46875, 0.8125)
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetUserControlledActor(en) SetActorInFocus(en)
SetGlobalParameterf(20, 0, 0, 0.375)
DeleteRoom(SearchClass("empty"))
SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)
src = CreateActor("humanoid", "idle")
for i = 0, 15999 do ActivateSpawn(CloneActor(src, "idle" .. i, (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150)) end
