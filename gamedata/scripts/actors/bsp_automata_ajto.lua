-- Sliding door of a BSP level. The level loader gives the door its mover data: float 160 how far
-- it stands open, 161 its speed, 162 the speed's size (world units per second), 163 how far it
-- travels, 164 to 166 the direction it opens in; unsigned 40 and 41 the two areas it stands
-- between. The door opens while anything stands in its trigger box and closes once the last
-- one has left; the area portal between its areas is open whenever the door is not shut.
-- Flags are numbers, not booleans: saved script variables come back as numbers.

door = 0
inside = 0
ready = 0
portal = 0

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
  opened = GetActorScriptParameterf(door, 160)
  x0 = GetActorPosition(door, 0) - dx * opened
  y0 = GetActorPosition(door, 1) - dy * opened
  z0 = GetActorPosition(door, 2) - dz * opened
  area0 = GetActorui(door, 40)
  area1 = GetActorui(door, 41)
  ready = 1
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
  if ready ~= 1 then setup() end
  local goal = 0
  if inside > 0 then goal = travel end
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
