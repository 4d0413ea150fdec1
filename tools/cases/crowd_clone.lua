-- The crowd of crowd_line.lua made by cloning at each place and activating.
-- Runs after the reference session: lua_session -oa tools/cases/reference.lua tools/cases/crowd_clone.lua
src = CreateActor("humanoid", "idle")
for i = 0, 15999 do ActivateSpawn(CloneActor(src, "idle" .. i, (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150)) end
