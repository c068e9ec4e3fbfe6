function requireModule(context)
  if exist('QuavertonMex') == 0 %#ok<EXIST> the module can be a MEX file or its help file
    error('quaverton:Controller:noModule', ['%s: the QuavertonMex module is not on the path. ' ...
          'Add the folder that holds QuavertonMex.%s (e.g. addpath build), or build it with ' ...
          'build_mex in the toolbox folder.'], context, mexext());
  end
end
