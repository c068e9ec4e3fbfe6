function file = sessionLog(reader, session)
  % The log of a session in the profile folder (USERPROFILE, else HOME): 0 this one's
  % (Quaverton_SerialLog.txt), -1 the one before (Quaverton_SerialLog_previous.txt), -2 the one
  % before that (the newest Quaverton_SerialLog_previous_<date>_<time>.txt), and so on back in
  % time. The error quaverton:<reader>:noSession when the folder keeps no log that far back.
  folder = getenv('USERPROFILE');
  if isempty(folder)
    folder = getenv('HOME');
  end
  if session == 0
    file = fullfile(folder, 'Quaverton_SerialLog.txt');
    return;
  end
  previous = fullfile(folder, 'Quaverton_SerialLog_previous.txt');
  if session == -1
    file = previous;
    return;
  end
  listing = dir(fullfile(folder, 'Quaverton_SerialLog_previous_*.txt'));
  names = {listing(~[listing.isdir]).name};
  names = names(~cellfun('isempty', regexp(names, ['^Quaverton_SerialLog_previous_' ...
                                                   '\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}.*\.txt$'], ...
                                           'once')));
  names = fliplr(sort(names));              % the newest first: the names sort by time
  if numel(names) < -session - 1
    kept = numel(names) + (exist(previous, 'file') == 2);
    plural = 's';
    if kept == 1
      plural = '';
    end
    error(sprintf('quaverton:%s:noSession', reader), ...
          '%s: no log of session %d in %s: it keeps the logs of %d session%s before this one', ...
          reader, session, folder, kept, plural);
  end
  file = fullfile(folder, names{-session - 1});
end
