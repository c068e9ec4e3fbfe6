% await_condition  Waits until condition() is true (checked every 50 ms), at most 10 s, and
% raises an error with the message otherwise.
function await_condition(condition, message)
  for k = 1:200
    if condition()
      return;
    end
    pause(0.05);
  end
  error(message);
end
