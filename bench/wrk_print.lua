-- wrk script of print_service_bench.py. PRINT_BENCH_MODE=print sends the
-- POST of one small receipt; anything else sends a GET of the URL's path.
-- Every thread counts the answers by HTTP status; done() prints one line of
-- figures that the Python side reads:
--   RESULT requests=N duration_us=N p50_us=N p90_us=N p99_us=N max_us=N
--          connect=N read=N write=N timeout=N status_200=N status_409=N ...

local threads = {}

if os.getenv("PRINT_BENCH_MODE") == "print" then
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = '{"syntax":"fprint","commands":["S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC",'
      .. '"T,1,______,_,__;0;2.5;;;;"]}'
end

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  statuses = {}
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local totals = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      totals[status] = (totals[status] or 0) + count
    end
  end
  local errors = summary.errors
  local line = string.format(
      "RESULT requests=%d duration_us=%d p50_us=%d p90_us=%d p99_us=%d max_us=%d connect=%d read=%d write=%d timeout=%d",
      summary.requests, summary.duration, latency:percentile(50), latency:percentile(90),
      latency:percentile(99), latency.max, errors.connect, errors.read, errors.write, errors.timeout)
  for status, count in pairs(totals) do
    line = line .. string.format(" status_%d=%d", status, count)
  end
  io.write(line .. "\n")
end
