-- A script's mesh keeps kaos's patch descriptor through a change to oa_dm1 (run with -oa):
-- the last line answers with the descriptor's name.
LoadBSP("data://oa/maps/kaos.bsp", 0.03125)
d = SearchClass("data://oa/maps/kaos.bsp_faces#5") km = AddMesh("km", CreateRoom("keep_room"), d)
ManipulateMeshDescriptor("data://oa/maps/kaos.bsp_faces#5", "", "")
LoadBSP("data://oa/maps/oa_dm1.bsp", 0.03125)
SetSpectatorPO(-1, 0, 0,  0, -1, 0,  0, 0, 1,  10.125, 36.125, 1.5625,  0)
SetGlobalParameterf(20, 0, 0, 0)
--frames
return "kept: " .. GetClassName(GetMeshMeshDescriptor(km))
