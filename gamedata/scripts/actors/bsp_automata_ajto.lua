-- Sliding door of a BSP level. The level loader gives the door its mover data: float 160 how far
-- it stands open, 161 its speed, 162 the speed's size (world units per second), 163 how far it
-- travels, 164 to 166 the direction it opens in, 167 where it rests (0 shut, or the whole travel
-- for a door that starts open); unsigned 40 and 41 the two areas it stands between. A door
-- that rests shut opens while anything stands in its trigger box and shuts once the last one
-- has left; a door that starts open works the other way round. The area portal between its
-- areas is open whenever the door is not shut.
-- Only how far the door stands open is a saved variable: the rest is read from the door again,
-- and the visitors and the portal start afresh with the level a save loads.

-- How far the door stands open; below 0 until first read from the door. It has a value from
-- the start because a save can only set a variable that exists.
opened = -1

local door = 0
local inside = 0
local ready = false
local portal = 0
local rest, speed, travel, dx, dy, dz, x0, y0, z0, area0, area1

local no_area = 4294967295

function init(script, owner)
  door = owner
end

-- Read when first needed: the loader writes the mover data after the script has started.
local function setup()
  speed = GetActorScriptParameterf(door, 162)
  travel = GetActorScriptParameterf(door, 163)
  if travel < 0 then travel = 0 end
  dx = GetActorScriptParameterf(door, 164)
  dy = GetActorScriptParameterf(door, 165)
  dz = GetActorScriptParameterf(door, 166)
  rest = GetActorScriptParameterf(door, 167)
  local now = GetActorScriptParameterf(door, 160)
  x0 = GetActorPosition(door, 0) - dx * now
  y0 = GetActorPosition(door, 1) - dy * now
  z0 = GetActorPosition(door, 2) - dz * now
  -- A save sets it before the first step.
  if opened < 0 then opened = now end
  area0 = GetActorui(door, 40)
  area1 = GetActorui(door, 41)
  ready = true
end

local function set_portal(open)
  portal = open
  if area0 ~= no_area and area1 ~= no_area and area0 ~= area1 then
    SetBSPAreaPortalState(area0, area1, open)
  end
end

function trigger(dt, other, kind, event)
  if event == 1 then
    inside = inside + 1
  elseif event == -1 and inside > 0 then
    inside = inside - 1
  end
  return 1
end

function active(dt)
  if not ready then setup() end
  local goal = rest
  if inside > 0 then goal = travel - rest end
  local step = speed * dt
  if opened < goal then
    opened = opened + step
    if opened > goal then opened = goal end
  elseif opened > goal then
    opened = opened - step
    if opened < goal then opened = goal end
  end
  SetActorf(door, 160, opened)
  SetActorPosition(door, x0 + dx * opened, y0 + dy * opened, z0 + dz * opened)
  if opened > 0 and portal == 0 then
    set_portal(1)
  elseif opened <= 0 and portal == 1 then
    set_portal(0)
  end
  if opened == goal and inside == 0 then return 0 end
  return 1
end
