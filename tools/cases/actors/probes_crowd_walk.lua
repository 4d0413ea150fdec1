-- Walks its actor 0.05 units along x every frame (tools/cases/probes_crowd.lua).
owner = 0

function init(script, actor)
  owner = actor
end

function walk(dt)
  MoveActorAlongAxisGlobal(owner, 0.05, 0, 0)
  return 1
end
