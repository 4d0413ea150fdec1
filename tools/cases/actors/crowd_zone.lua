-- Counts the touches its actor's trigger shape "zone" reports (tools/cases/triggers_crowd.lua).
touches = 0

function init(script, owner)
end

function zone(dt, other, kind, event)
  touches = touches + 1
  return 1
end

function active(dt)
  return 0
end
