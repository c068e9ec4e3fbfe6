% test_host_rules_1  Scenarios 1, 3, 5, ... of tests/scenarios/host_rules.json, played through
% quaverton.Controller against simulated controllers (host_rules.m says how). The
% test_host_rules_*.m files share the table out, so that ctest runs them side by side.
function test_host_rules_1()
  host_rules(1);
end
