-- A pile at the pair budget on oa_dm1 (run with -oa): 2,048 object actors 0.01 apart at one
-- point of a walled box room.
en = CreateActor("humanoid", "en")
body = SearchClass("en#null_shape")
SetShapeType(body, "capsule")
SetShapeSize(body, 0.46875, 0.46875, 0.8125)
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetUserControlledActor(en) SetActorInFocus(en)
SetGlobalParameterf(20, 0, 0, 0.375)
DeleteRoom(SearchClass("empty"))
SetActorPosition(en, 15, 24, 1.2) SetActorOrientationFromEuler(en, 0, 0, -90)
box = CreateEmptyCubeRoom("box", 20, 1)
SetRoomPosition(box, 300, 0, 0)
for i = 0, 2047 do SetActorPosition(CreateActor("object", "pile" .. i), 300 + i * 0.01, 0, 0) end
