-- A crowd in one room: 8,000 humanoids (AI state 3) on a 128-wide grid 3 units apart on the floor
-- of one walled cube room.
DeleteRoom(SearchClass("empty")) SetGlobalParameterui(13, 0) SetGlobalParameterui(18, 0)
arena = CreateEmptyCubeRoom("arena", 200, 1)
crowd = 8000
for i = 0, crowd - 1 do local x, y = -190.5 + (i % 128) * 3, -190.5 + (i - i % 128) / 128 * 3 local h = CreateActor("humanoid", "walker" .. i) SetActorui(h, 10, 3) SetActorPosition(h, x, y, -198.8) ActivateSpawn(h) end
