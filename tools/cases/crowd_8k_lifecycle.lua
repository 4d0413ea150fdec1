-- 8,000 humanoids on oa_dm1 made in one line, then taken out of the world,
-- brought back and deleted in a line each: what each body costs when made, per frame and when
-- it leaves, at a population of 8k.
-- Runs after the reference session: lua_session -oa tools/cases/reference.lua tools/cases/crowd_8k_lifecycle.lua
for i = 0, 7999 do SetActorPosition(CreateActor("humanoid", "idle" .. i), (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150) end
--frames
for i = 0, 7999 do DeactivateSpawn(SearchClass("idle" .. i)) end
for i = 0, 7999 do ActivateSpawn(SearchClass("idle" .. i)) end
--frames
for i = 0, 7999 do DeleteActor(SearchClass("idle" .. i)) end
--frames
