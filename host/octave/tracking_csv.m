function rows = tracking_csv(file)
% TRACKING_CSV  The numbers of a file that the tracking tool wrote for one run.
%
%   rows = tracking_csv(file)
%
% The file begins with the scenario that made it, as # lines, then the column names (t, theta, X,
% Y, v, omega, a, Xr, Yr, ex, ey, force, torque); rows holds one output time a row, in that order.
  f = fopen(file);
  if f < 0
    error('tracking:csv', 'cannot read %s', file);
  end
  skip = 1;
  while strncmp(fgetl(f), '#', 1)
    skip += 1;
  end
  fclose(f);
  rows = dlmread(file, ',', skip, 0);
end
