-- A crowd made in one line on oa_dm1: each actor is placed in the line that makes it.
-- Runs after the reference session: lua_session -oa tools/cases/reference.lua tools/cases/crowd_line.lua
for i = 0, 15999 do SetActorPosition(CreateActor("humanoid", "idle" .. i), (i % 100) * 3 - 150, ((i - i % 100) / 100) * 3 - 150, -150) end
