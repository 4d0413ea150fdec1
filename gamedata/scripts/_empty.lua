-- Starting point for a new script: "init" runs once when the script loads, "active" runs
-- every frame while the script is active (return 1 to stay active).

function init(script_id, actor_id)
end

function active(step)
  return 1
end
