-- wrk script: spreads the requests over many sessions, as many visitors make
-- them. Script arguments: a file with one session cookie per line, and the
-- number of threads. Thread t of T takes the cookies t, t+T, t+2T, ... and
-- sends its requests with them in turn. With twice as many cookies as
-- connections, no two requests of one session are in flight at once as long
-- as the answers come back in about the order they were asked for.
--
-- A third argument makes every request a submission (POST, multipart form)
-- of the form fields in that file, one "NAME=VALUE" a line; a VALUE holding
-- "%d" gets 19 and 20 by turns on each pass over the thread's sessions, so
-- that every submission of a session changes its value (and so writes the
-- session values).
local threads = 0
local boundary = "benchboundary"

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
  pass = 0
  fields = nil
  if args[3] then
    fields = {}
    for line in io.lines(args[3]) do
      local name, value = line:match("^([^=]+)=(.*)$")
      if name then fields[#fields + 1] = {name, value} end
    end
  end
end

local function form()
  local parts = {}
  local day = tostring(19 + pass % 2)
  for _, f in ipairs(fields) do
    parts[#parts + 1] = "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. f[1] ..
      "\"\r\n\r\n" .. f[2]:gsub("%%d", day) .. "\r\n"
  end
  return table.concat(parts) .. "--" .. boundary .. "--\r\n"
end

function request()
  turn = turn % #mine + 1
  if turn == 1 then pass = pass + 1 end
  local headers = {["Cookie"] = "session=" .. mine[turn]}
  if not fields then return wrk.format(nil, nil, headers) end
  headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
  return wrk.format("POST", nil, headers, form())
end
