-- wrk script: spreads the requests over many sessions and many pages, as
-- the visitors of a large application make them. Script arguments: a file
-- with one session cookie per line, the number of threads, a file with one
-- page number per line, and how sessions meet pages: "own" (session i
-- always shows page i, modulo the pages) or "round" (every request of a
-- thread shows the next page, whichever session it carries). Thread t of T
-- takes the cookies t, t+T, ... in turn, as bench/sessions.lua does.
local threads = 0

function setup(thread)
  thread:set("index", threads)
  threads = threads + 1
end

local function read_lines(path)
  local all = {}
  for line in io.lines(path) do
    if line ~= "" then all[#all + 1] = line end
  end
  return all
end

function init(args)
  local cookies = read_lines(args[1])
  local total = tonumber(args[2])
  pages = read_lines(args[3])
  own = args[4] == "own"
  mine, theirs = {}, {}
  for i = index + 1, #cookies, total do
    mine[#mine + 1] = cookies[i]
    theirs[#theirs + 1] = pages[(i - 1) % #pages + 1]
  end
  turn = 0
  page = math.floor(index * #pages / total)
end

function request()
  turn = turn % #mine + 1
  local shown = theirs[turn]
  if not own then
    page = page % #pages + 1
    shown = pages[page]
  end
  return wrk.format("GET", "/muro/showPage?page=" .. shown, {["Cookie"] = "session=" .. mine[turn]})
end
