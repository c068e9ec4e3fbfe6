% bench_floor  The floors of scripts/bench.sh's Octave figures, in seconds, from the wire protocol
% and the serial port's rules (as bench/motion/move_floor.h and bench/coordination/link_floor.h
% give them to the C++ benchmarks).
%
%   f = bench_floor('move')            a move: 13 paced bytes, the one-byte reply, the pause
%   f = bench_floor('query')           a position query: 1 byte out, 14 back, the pause
%   f = bench_floor('linked', k)       a linked leader's move with k followers (selects, settle
%                                      waits, the leader selected again)
%   f = bench_floor('burst', call)     a call of floor `call` in a long burst that still lets a
%                                      position query out every second: as many calls as fit in
%                                      the second beside the query share it
% Every transaction carries the serial port's 90 ms (the discard before a write, the empty read
% that ends a burst and the sleep after it).
function f = bench_floor(what, arg)
  byte = 10 / 128000;
  pause_s = 0.060;
  port = 0.020 + 0.020 + 0.050;
  move = 13 * (byte + 0.010) + byte + pause_s + port;
  query = 15 * byte + pause_s + port;
  select = 2 * (byte + 0.010) + 2 * byte + pause_s + port;
  switch what
    case 'move'
      f = move;
    case 'query'
      f = query;
    case 'linked'
      f = move + arg * (select + 0.200 + move) + (arg > 0) * (select + 0.200);
    case 'burst'
      per_second = max(1, floor((1 - query) / arg));
      f = arg + query / per_second;
    otherwise
      error('bench_floor: no floor "%s"', what);
  end
end
