-- Empties the scene, so that a save game loads into the running game as into a fresh one. Run
-- it in the same console line as the save:
--   RunScriptFromFile("data://scripts/clear_scene.lua") RunScriptFromFile("data://save_0000.lua")
-- (a frame drawn in between would find nothing to draw and say "!error: no rooms nor bsp.").
--
-- A save builds on the scene it runs in, and its CreateRoom and CreateEnvprobe lines refuse names
-- that are taken. This removes what a save brings back: the level with the actors it spawned,
-- every room with its meshes, lights and shapes, the connections between rooms, the light and
-- environment probes and the skies.
--
-- Actors that scripts made stay: a save clones its actors from them ("en", "npc_template", ...).
-- Clones of them that scripts made are in the save as well: delete them with DeleteActor a frame
-- before loading (an actor goes in its next update), or the save meets them (a taken name is
-- refused, an automatic one doubles the clone). Imported models and script objects stay as well; a save finds them again. So do
-- materials made with CreateGmaterial: a save makes those it put on room meshes again, with a
-- warning for each taken name ("... is taken, the new object replaces the old one").

LoadBSP( "", 1)

local room = GetNextRoom( 0)
while room ~= 0 do
  DeleteRoom( room)
  room = GetNextRoom( 0)
end

DeleteLightprobes()
DeleteEnvprobes()

for slot = 0, 127 do
  DeleteSky( slot)
end
