-- A humanoid without a hand bone carries a gun, walks away from where it took it and shoots a target.
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
s = CreateActor("humanoid", "s") g = CreateActor("object", "g") t = CreateActor("humanoid", "t")
SetActorui(s, 2, 0) SetActorui(g, 2, 0) SetActorui(t, 2, 0) SetActorPosition(s, 0, 0, -198.8) SetActorPosition(g, 0.5, 0, -198.8) SetActorPosition(t, 5, 0, -198.8)
SetActorui(g, 11, 1) SetActorui(g, 12, 1000) SetActorf(g, 68, 60, 60) SetActorf(g, 64, 1) SetShapeHitFactor(SearchClass("t#null_shape"), 1)
ActivateSpawn(g) ActivateSpawn(s) ActivateSpawn(t) AddActorToActorInventory(s, g)
SetActorPosition(s, 0, 200, -198.8) SetActorPosition(t, 5, 200, -198.8) SetActorf(s, 36, 0) SetActorTargetNode(s, t) SetActorui(s, 10, 1)
--frames
--frames
--frames
--frames
--frames
return "health " .. GetActorHealth(t) .. " shots " .. (1000 - GetActorui(g, 12)) .. " gun_y " .. GetActorPosition(g, 1) .. " holder_y " .. GetActorPosition(s, 1)
