-- A crowd made in one line on oa_dm1 (run with -oa): each actor is placed in the line that makes it.
en = CreateActor("humanoid", "en")
body = SearchClass("en#null_shape")
SetShapeType(body, "capsule")
SetShapeSize(body, 0.46875, 0.46875, 0.8125)
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetUserControlledActor(en) SetActorInFocus(en)
SetGlobalParameterf(20, 0, 0, 0.375)
DeleteRoom(SearchClass("empty"))
SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)
for i = 0, 15999 do SetActorPosition(CreateActor("humanoid", "idle" .. i), (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150) end
