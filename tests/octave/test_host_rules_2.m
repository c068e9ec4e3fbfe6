% test_host_rules_2  Scenarios 2, 4, 6, ... of tests/scenarios/host_rules.json, played through
% quaverton.Controller against simulated controllers (host_rules.m says how). The
% test_host_rules_*.m files share the table out, so that ctest runs them side by side.
function test_host_rules_2()
  host_rules(2);
end
