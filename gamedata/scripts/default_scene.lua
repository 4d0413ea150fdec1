-- Default scene: run by the host once the gomba1 meshes stand in the room "empty".
-- It only frames the model and sets the view; the spectator stays free to move.

SetGlobalParameterf( 0, 0.55, 0.70, 0.85) -- clear colour: a soft sky blue behind the model
SetGlobalParameterf( 24, 70) -- field of view 70 degrees across: less stretch at the edges than 90
SetGlobalParameterf( 20, 3.0, 0, 0) -- camera 3 behind the spectator point, no side or height offset: turning orbits the model

-- Spectator: forward axis, left axis, up axis, the point it keeps in view (middle of the
-- model, 0.72 above the ground), then the pitch: 8 degrees down. Forward looks at the face
-- (the model faces +X) from 22 degrees to its left, so the camera sits at (2.75, 1.11, 1.14).
SetSpectatorPO( -0.92718, -0.37461, 0, 0.37461, -0.92718, 0, 0, 0, 1, 0, 0, 0.72, 8) -- 13 numbers: S's three axes, its position, the pitch
