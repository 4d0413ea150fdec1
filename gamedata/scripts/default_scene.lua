-- Default scene: run by the host once the gomba1 meshes stand in the room "empty".
-- It frames the model, sets the view and lights the room; the spectator stays free to move.

SetGlobalParameterf( 0, 0.55, 0.70, 0.85) -- clear colour: a soft sky blue behind the model
SetGlobalParameterf( 24, 70) -- field of view 70 degrees across: less stretch at the edges than 90
SetGlobalParameterf( 20, 3.0, 0, 0) -- camera 3 behind the spectator point, no side or height offset: turning orbits the model

-- Spectator: forward axis, left axis, up axis, the point it keeps in view (middle of the
-- model, 0.72 above the ground), then the pitch: 8 degrees down. Forward looks at the face
-- (the model faces +X) from 22 degrees to its left, so the camera sits at (2.75, 1.11, 1.14).
SetSpectatorPO( -0.92718, -0.37461, 0, 0.37461, -0.92718, 0, 0, 0, 1, 0, 0, 0.72, 8) -- 13 numbers: S's three axes, its position, the pitch

-- Lights. Room meshes show the light baked into their vertex lightmaps
-- (data://lightmaps/<mesh>_<0..2>.hdr, loaded when a mesh is added), so these lights are what
-- BakeLightmaps() bakes; the ones in gamedata/lightmaps/ were baked from them
-- (tools/bake_default_scene.sh). The levels suit the start-up exposure of 0.25: the face gets
-- about 8 units of light. SetLightf( light, 0, red, green, blue, intensity).
-- Run without the host's room, the script only sets the view.
local room = SearchClass( "empty")
if IsClassInvalid( room) == 0 then
  -- A warm key light in front, to the camera's side and low enough that the cap's brim does not
  -- shade the eyes.
  local key = AddLight( "key", room)
  SetNodePosition( key, 3.5, 1.5, 1.6)
  SetLightf( key, 0, 1.0, 0.93, 0.82, 210)

  -- A ring of eight cool lights and one overhead stand in for the sky: soft light from every side.
  local sky = { { 4, 0}, { 2.83, 2.83}, { 0, 4}, { -2.83, 2.83}, { -4, 0}, { -2.83, -2.83}, { 0, -4}, { 2.83, -2.83} }
  for i = 1, #sky do
    local light = AddLight( "sky" .. i, room)
    SetNodePosition( light, sky[i][1], sky[i][2], 3.0)
    SetLightf( light, 0, 0.8, 0.88, 1.0, 100)
  end
  local zenith = AddLight( "zenith", room)
  SetNodePosition( zenith, 0, 0, 5.5)
  SetLightf( zenith, 0, 0.85, 0.9, 1.0, 80)
end
