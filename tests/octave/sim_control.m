% sim_control  Sends one command line to the simulator on COM<com> and returns its answer lines.
%
%   lines = sim_control(com, 'frames') writes the line to the simulator's standard input (the
%   runner's control FIFO) and waits, at most 5 s, for its closing "ok" or "error: ..." line.
%   Returns a cell array of the lines before "ok"; an "error:" answer raises an error.
function lines = sim_control(com, command)
  out = getenv(sprintf('QUAVERTON_SIM_OUT_COM%d', com));
  ctl = getenv(sprintf('QUAVERTON_SIM_CTL_COM%d', com));
  assert(!isempty(out) && !isempty(ctl), 'no simulator on COM%d', com);
  before = numel(fileread(out));
  fid = fopen(ctl, 'w');
  fprintf(fid, '%s\n', command);
  fclose(fid);
  deadline = time() + 5;
  while time() < deadline
    text = fileread(out)(before + 1:end);
    answer = strsplit(text, "\n");
    done = find(strcmp(answer, 'ok') | strncmp(answer, 'error:', 6), 1);
    if !isempty(done)
      if strncmp(answer{done}, 'error:', 6)
        error('simulator COM%d, "%s": %s', com, command, answer{done});
      end
      lines = answer(1:done - 1);
      return;
    end
    pause(0.02);
  end
  error('simulator COM%d did not answer "%s"', com, command);
end
