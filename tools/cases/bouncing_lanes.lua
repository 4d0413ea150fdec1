-- Bouncing projectiles: 16 lanes, each two kinematic box walls 10 units apart whose shapes
-- rebound every projectile kind, and between them a humanoid (AI state 1) aiming at one wall
-- with a gun of 4e9 rounds at speed 100. Run with lua_session -frames 500: it plays eight runs of
-- 500 frames, and the last must take at most 1.5 times the second (no growth with the session).
DeleteRoom(SearchClass("empty")) SetGlobalParameterui(13, 0) SetGlobalParameterui(18, 0)
arena = CreateEmptyCubeRoom("arena", 100, 1)
function wall(name, x, y) local w = CreateActor("object", name) SetShapeSize(SearchClass(name .. "#null_shape"), 0.01, 0.01, 0.01) SetActorui(w, 2, 0) SetActorui(w, 3, 1) SetActorui(w, 9, 4e9) local s = AddShape("box", w, 0) SetShapeType(s, "box") SetShapeSize(s, 0.5, 3, 3) SetShapeHitRebound(s, 1) SetActorPosition(w, x, y, -98.8) ActivateSpawn(w) return w end
for i = 0, 15 do local y = -60 + 8 * i wall("lane_a" .. i, -5, y) local b = wall("lane_b" .. i, 5, y) local h = CreateActor("humanoid", "shooter" .. i) SetActorPosition(h, 0, y, -98.8) local g = CreateActor("object", "gun" .. i) SetShapeSize(SearchClass("gun" .. i .. "#null_shape"), 0.01, 0.01, 0.01) SetActorui(g, 11, 1) SetActorui(g, 12, 4e9) SetActorf(g, 68, 100, 100) SetActorPosition(g, 0, y, -98.8) AddActorToActorInventory(h, g) SetActorui(h, 10, 1) SetActorTargetNode(h, b) ActivateSpawn(h) end
--frames
--frames
--frames
--frames
--frames
--frames
--frames
--frames
