-- wrk script: spreads the requests over many sessions, as many visitors make
-- them. Script arguments: a file with one session cookie per line, and the
-- number of threads. Thread t of T takes the cookies t, t+T, t+2T, ... and
-- sends its requests with them in turn. With twice as many cookies as
-- connections, no two requests of one session are in flight at once as long
-- as the answers come back in about the order they were asked for.
local threads = 0

function setup(thread)
  thread:set("index", threads)
  threads = threads + 1
end

function init(args)
  local all = {}
  for line in io.lines(args[1]) do
    if line ~= "" then all[#all + 1] = line end
  end
  local total = tonumber(args[2])
  mine = {}
  for i = index + 1, #all, total do mine[#mine + 1] = all[i] end
  if #mine == 0 then mine = all end
  turn = 0
end

function request()
  turn = turn % #mine + 1
  return wrk.format(nil, nil, {["Cookie"] = "session=" .. mine[turn]})
end
