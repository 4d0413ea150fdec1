-- Light probes and moving actors: 16,000 light probes at Halton points (bases 2, 3, 5) of the box
-- x 0..40, y -20..20, z 0..3, every face colour 0.5; 64 humanoids on an 8-wide grid 2.5 apart
-- starting at x -30 (outside the probes' hull), each walked 0.05 along x every frame by its
-- script. Run through tools/cases/session.sh, which adds the walking script to the data:
--   xvfb-run -a sh tools/cases/session.sh build/tools/lua_session tools/cases/probes_crowd.lua
DeleteRoom(SearchClass("empty")) SetGlobalParameterui(13, 0) SetGlobalParameterui(18, 0)
arena = CreateEmptyCubeRoom("arena", 60, 0)
function halton(i, b) local f, r = 1, 0 while i > 0 do f = f / b local d = i % b r = r + f * d i = (i - d) / b end return r end
probes = 16000
for i = 1, probes do local p = CreateLightprobe() SetLightprobePosition(p, 40 * halton(i, 2), -20 + 40 * halton(i, 3), 3 * halton(i, 5)) for face = 0, 5 do SetLightprobeColor(p, face, 0.5, 0.5, 0.5) end end
for i = 0, 63 do local h = CreateActor("humanoid", "walker" .. i) SetActorui(h, 2, 0) SetActorui(h, 10, 0) SetActorScriptName(h, "probes_crowd_walk") SetActorScriptFunctionName(h, 1, "walk") SetActorPosition(h, -30 + (i % 8) * 2.5, -8.75 + (i - i % 8) / 8 * 2.5, 1.5) ActivateSpawn(h) end
