-- A pile at the pair budget on oa_dm1: 2,048 object actors 0.01 apart at one
-- point of a walled box room.
-- Runs after the reference session: lua_session -oa tools/cases/reference.lua tools/cases/pile.lua
box = CreateEmptyCubeRoom("box", 20, 1)
SetRoomPosition(box, 300, 0, 0)
for i = 0, 2047 do SetActorPosition(CreateActor("object", "pile" .. i), 300 + i * 0.01, 0, 0) end
