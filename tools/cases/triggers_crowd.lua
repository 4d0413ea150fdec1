-- Triggers under a crowd: 4,000 kinematic object actors on a 64-wide grid 4 units apart, each with
-- a trigger shape "zone" whose script counts touches, and a humanoid (AI state 3) standing on
-- each; all active. Run through tools/cases/session.sh (it adds the zone script to the data).
DeleteRoom(SearchClass("empty")) SetGlobalParameterui(13, 0) SetGlobalParameterui(18, 0)
arena = CreateEmptyCubeRoom("arena", 130, 1)
plates = 4000
for i = 0, plates - 1 do local x, y = -126 + (i % 64) * 4, -126 + (i - i % 64) / 64 * 4 local p = CreateActor("object", "plate" .. i) SetActorui(p, 3, 1) SetShapeSize(SearchClass("plate" .. i .. "#null_shape"), 0.01, 0.01, 0.01) SetActorScriptName(p, "crowd_zone") SetShapeSize(AddTriggerShape("zone", p, 0), 1, 1, 2.5) SetActorPosition(p, x, y, -130.5) ActivateSpawn(p) end
for i = 0, plates - 1 do local x, y = -126 + (i % 64) * 4, -126 + (i - i % 64) / 64 * 4 local h = CreateActor("humanoid", "walker" .. i) SetActorui(h, 10, 3) SetActorPosition(h, x, y, -128.8) ActivateSpawn(h) end
